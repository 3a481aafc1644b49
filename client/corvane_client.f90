! Fortran interface to the averaged-table client (libcorvane_client).
!
!   use corvane_client
!   double precision :: theory(1000), x(1000), y(1000), q2(1000), data(1000), chi2
!   integer :: n
!   call chi2res(0, n, theory, x, y, q2, 615, data, chi2, 'output/tab.dat')  ! load
!   call chi2res(2, n, theory, x, y, q2, 615, data, chi2, 'output/tab.dat')  ! chi2
!
! chi2res takes the arguments of the C entry in the same order, with default
! integers, double precision arrays and a Fortran character file name (its
! trailing blanks do not count). Arrays x, y, q2 and data must hold the points
! of the table (at most chi2res_max_points). Every load prints the reading
! lines; chi2resv(verbosity, mode, ...) is the same call with a verbosity
! first: 0 prints nothing but failure messages, 1 the reading lines. On
! failure the message is printed and the program stops with exit status 1.
module corvane_client
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_int, c_null_char
  implicit none
  private
  public :: chi2res, chi2resv, chi2res_c, chi2resv_c

  integer, parameter, public :: chi2res_max_points = 1000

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
  end interface

contains

  subroutine chi2res(mode, n, theory, x, y, q2, reaction, data, chi2, file_name)
    integer, intent(in) :: mode, reaction
    integer, intent(inout) :: n
    double precision, intent(in) :: theory(*)
    double precision, intent(inout) :: x(*), y(*), q2(*), data(*)
    double precision, intent(out) :: chi2
    character(len=*), intent(in) :: file_name

    call chi2resv(1, mode, n, theory, x, y, q2, reaction, data, chi2, file_name)
  end subroutine chi2res

  subroutine chi2resv(verbosity, mode, n, theory, x, y, q2, reaction, data, chi2, file_name)
    integer, intent(in) :: verbosity, mode, reaction
    integer, intent(inout) :: n
    double precision, intent(in) :: theory(*)
    double precision, intent(inout) :: x(*), y(*), q2(*), data(*)
    double precision, intent(out) :: chi2
    character(len=*), intent(in) :: file_name
    integer(c_int) :: count

    count = int(n, c_int)
    call chi2resv_c(int(verbosity, c_int), int(mode, c_int), count, theory, x, y, q2, &
                    int(reaction, c_int), data, chi2, trim(file_name)//c_null_char)
    n = int(count)
  end subroutine chi2resv

end module corvane_client
