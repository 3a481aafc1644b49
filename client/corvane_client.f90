! Fortran interface to the averaged-table client (libcorvane_client).
!
!   use corvane_client
!   double precision, allocatable :: theory(:), x(:), y(:), q2(:), data(:)
!   double precision :: chi2
!   integer :: n
!   call chi2res_load(0, n, 615, 'output/tab.dat')                          ! load, n points
!   allocate(theory(n), x(n), y(n), q2(n), data(n))
!   call chi2res(1, n, theory, x, y, q2, 615, data, chi2, 'output/tab.dat')  ! the points
!   call chi2res(2, n, theory, x, y, q2, 615, data, chi2, 'output/tab.dat')  ! chi2
!
! chi2res takes the arguments of the C entry in the same order, with default
! integers, double precision arrays and a Fortran character file name (its
! trailing blanks do not count). The arrays are checked against the table:
! x, y, q2 and data must hold its points (modes 0 and 1), theory one value
! per point (mode 2); a table of more points stops the program with a
! message before any array is touched. chi2res_load(verbosity, n, reaction,
! file_name) loads a table and returns only its number of points, so that
! the arrays can be allocated to fit. Every load through chi2res prints the
! reading lines; chi2resv(verbosity, mode, ...) is the same call with a
! verbosity first: 0 prints nothing but failure messages, 1 the reading
! lines. On failure the message is printed and the program stops with exit
! status 1.
module corvane_client
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_int, c_null_char
  implicit none
  private
  public :: chi2res, chi2resv, chi2res_load, chi2res_c, chi2resv_c, chi2resn_c

  interface
    ! The C entry itself; file_name must end with c_null_char.
    subroutine chi2res_c(mode, n, theory, x, y, q2, reaction, data, chi2, file_name) &
        bind(C, name='chi2res')
      import :: c_char, c_double, c_int
      integer(c_int), value, intent(in) :: mode
      integer(c_int), intent(inout) :: n
      real(c_double), intent(in) :: theory(*)
      real(c_double), intent(inout) :: x(*), y(*), q2(*), data(*)
      integer(c_int), value, intent(in) :: reaction
      real(c_double), intent(out) :: chi2
      character(kind=c_char), intent(in) :: file_name(*)
    end subroutine chi2res_c

    ! The C entry with a verbosity first.
    subroutine chi2resv_c(verbosity, mode, n, theory, x, y, q2, reaction, data, chi2, file_name) &
        bind(C, name='chi2resv')
      import :: c_char, c_double, c_int
      integer(c_int), value, intent(in) :: verbosity, mode
      integer(c_int), intent(inout) :: n
      real(c_double), intent(in) :: theory(*)
      real(c_double), intent(inout) :: x(*), y(*), q2(*), data(*)
      integer(c_int), value, intent(in) :: reaction
      real(c_double), intent(out) :: chi2
      character(kind=c_char), intent(in) :: file_name(*)
    end subroutine chi2resv_c

    ! The C entry with a verbosity first and the arrays' capacity after n.
    subroutine chi2resn_c(verbosity, mode, n, capacity, theory, x, y, q2, reaction, data, chi2, &
        file_name) bind(C, name='chi2resn')
      import :: c_char, c_double, c_int
      integer(c_int), value, intent(in) :: verbosity, mode, capacity
      integer(c_int), intent(inout) :: n
      real(c_double), intent(in) :: theory(*)
      real(c_double), intent(inout) :: x(*), y(*), q2(*), data(*)
      integer(c_int), value, intent(in) :: reaction
      real(c_double), intent(out) :: chi2
      character(kind=c_char), intent(in) :: file_name(*)
    end subroutine chi2resn_c
  end interface

contains

  subroutine chi2res(mode, n, theory, x, y, q2, reaction, data, chi2, file_name)
    integer, intent(in) :: mode, reaction
    integer, intent(inout) :: n
    double precision, intent(in) :: theory(:)
    double precision, intent(inout) :: x(:), y(:), q2(:), data(:)
    double precision, intent(out) :: chi2
    character(len=*), intent(in) :: file_name

    call chi2resv(1, mode, n, theory, x, y, q2, reaction, data, chi2, file_name)
  end subroutine chi2res

  subroutine chi2resv(verbosity, mode, n, theory, x, y, q2, reaction, data, chi2, file_name)
    integer, intent(in) :: verbosity, mode, reaction
    integer, intent(inout) :: n
    double precision, intent(in) :: theory(:)
    double precision, intent(inout) :: x(:), y(:), q2(:), data(:)
    double precision, intent(out) :: chi2
    character(len=*), intent(in) :: file_name
    integer(c_int) :: count, capacity

    if (mode == 2) then
      capacity = int(size(theory), c_int)
    else
      capacity = int(min(size(x), size(y), size(q2), size(data)), c_int)
    end if
    count = int(n, c_int)
    call chi2resn_c(int(verbosity, c_int), int(mode, c_int), count, capacity, theory, x, y, q2, &
                    int(reaction, c_int), data, chi2, trim(file_name)//c_null_char)
    n = int(count)
  end subroutine chi2resv

  subroutine chi2res_load(verbosity, n, reaction, file_name)
    integer, intent(in) :: verbosity, reaction
    integer, intent(out) :: n
    character(len=*), intent(in) :: file_name
    integer(c_int) :: count
    real(c_double) :: unused(1), chi2

    count = 0
    call chi2resn_c(int(verbosity, c_int), 0_c_int, count, -1_c_int, unused, unused, unused, unused, &
                    int(reaction, c_int), unused, chi2, trim(file_name)//c_null_char)
    n = int(count)
  end subroutine chi2res_load

end module corvane_client
