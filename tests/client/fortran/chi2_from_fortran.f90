! Loads a reaction's block through the Fortran module and prints the points and
! the chi2 of two theories, for comparison with the C++ API:
!   client_fortran_chi2 <table file> <reaction> [verbosity [capacity]]
! With a verbosity (0 or more) the calls go through chi2resv, otherwise
! through chi2res. The arrays are allocated to the table's points, or to
! `capacity` values when given.
program chi2_from_fortran
  use corvane_client, only: chi2res, chi2resv, chi2res_load
  implicit none
  double precision, allocatable :: theory(:), x(:), y(:), q2(:), data(:)
  double precision :: chi2
  character(len=256) :: file_name, argument
  integer :: n, reaction, i, verbosity, capacity

  call get_command_argument(1, file_name)
  call get_command_argument(2, argument)
  read(argument, *) reaction
  verbosity = -1
  if (command_argument_count() >= 3) then
    call get_command_argument(3, argument)
    read(argument, *) verbosity
  end if

  call chi2res_load(0, n, reaction, file_name)
  capacity = n
  if (command_argument_count() >= 4) then
    call get_command_argument(4, argument)
    read(argument, *) capacity
  end if
  allocate(theory(capacity), x(capacity), y(capacity), q2(capacity), data(capacity))

  call load()
  print '(a,i0)', 'points ', n
  do i = 1, n
    print '(a,4es25.17)', 'point ', x(i), y(i), q2(i), data(i)
  end do

  ! The theory: the data themselves, then the data tilted by 1% per point.
  theory(1:n) = data(1:n)
  call fit()
  do i = 1, n
    theory(i) = data(i) * (1d0 + 0.01d0 * i)
  end do
  call fit()
  deallocate(theory, x, y, q2, data)

contains

  subroutine load()
    if (verbosity < 0) then
      call chi2res(0, n, theory, x, y, q2, reaction, data, chi2, file_name)
    else
      call chi2resv(verbosity, 0, n, theory, x, y, q2, reaction, data, chi2, file_name)
    end if
  end subroutine load

  subroutine fit()
    if (verbosity < 0) then
      call chi2res(2, n, theory(1:n), x, y, q2, reaction, data, chi2, file_name)
    else
      call chi2resv(verbosity, 2, n, theory(1:n), x, y, q2, reaction, data, chi2, file_name)
    end if
    print '(a,es25.17)', 'chi2 ', chi2
  end subroutine fit
end program chi2_from_fortran
